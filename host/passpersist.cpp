/*
 * Turns text requests into calls on the agents and their answers back into text.
 * serve_pass_persist reads a command, its OID line and, for a set, a value line, then writes one
 * reply before it reads the next command. walk instead feeds each name it finds back into get_next
 * until the answers run out or leave the starting subtree. Bindings that hold an answer are freed
 * here, once their text has been made.
 */
#include "passpersist.h"
#include "lines.h"
#include "values.h"

/* pass_persist has five words for a refused set; the SNMP statuses fold into them. */
static const char *set_answer(AsnInteger32 status)
{
    switch (status)
    {
    case SNMP_ERRORSTATUS_NOERROR:
        return "DONE";
    case SNMP_ERRORSTATUS_WRONGTYPE:
        return "wrong-type";
    case SNMP_ERRORSTATUS_WRONGLENGTH:
    case SNMP_ERRORSTATUS_TOOBIG:
        return "wrong-length";
    case SNMP_ERRORSTATUS_BADVALUE:
    case SNMP_ERRORSTATUS_WRONGVALUE:
    case SNMP_ERRORSTATUS_WRONGENCODING:
        return "wrong-value";
    case SNMP_ERRORSTATUS_NOSUCHNAME:
    case SNMP_ERRORSTATUS_READONLY:
    case SNMP_ERRORSTATUS_NOACCESS:
    case SNMP_ERRORSTATUS_NOCREATION:
    case SNMP_ERRORSTATUS_NOTWRITABLE:
        return "not-writable";
    default:
        return "inconsistent-value";
    }
}

/* "OID\nTYPE\nVALUE\n", or NONE when there is no answer or no word for it. */
static void answer_binding(std::string &out, bool found, SnmpVarBind &binding)
{
    // The OID line is written before the value is known to have a text form, so the reply is cut
    // back to this mark when it has none.
    size_t mark = out.size();
    if (found)
    {
        append_oid(out, binding.name.ids, binding.name.idLength);
        out += '\n';
        if (!append_pass_value(out, binding.value))
            found = false;
        SnmpUtilVarBindFree(&binding);
    }
    if (!found)
    {
        out.resize(mark);
        out += "NONE\n";
    }
}

static void answer_set(std::string &out, const Agents &agents, const Oid &name,
                       const std::string &value_line)
{
    SnmpVarBind binding;
    if (!make_binding(name, binding))
    {
        out += "inconsistent-value\n";
        return;
    }
    // A value that does not parse is refused without asking an agent. The binding exists by now,
    // so both branches must reach the free below.
    if (!parse_pass_value(value_line.data(), value_line.size(), binding.value))
        out += "wrong-type\n";
    else
    {
        out += set_answer(agents.set(binding));
        out += '\n';
    }
    SnmpUtilVarBindFree(&binding);
}

int serve_pass_persist(const Agents &agents, HANDLE input, HANDLE output)
{
    LineReader reader(input);
    std::string command, oid_line, value_line, out;
    bool overlong, oid_overlong;

    while (reader.next(command, overlong))
    {
        /* snmpd follows each set with an empty line; it wants no answer */
        if (command.empty() && !overlong)
            continue;
        out.clear();
        // An overlong command arrives as empty text with its flag set, matches none of these words
        // and is answered NONE. No further lines are read for an unknown command, so the line
        // after it is taken as a new command.
        bool get = command == "get", get_next = command == "getnext", set = command == "set";
        if (command == "PING")
            out = "PONG\n";
        else if (!get && !get_next && !set)
            out = "NONE\n";
        else if (!reader.next(oid_line, oid_overlong)
                 || (set && !reader.next(value_line, overlong)))
            break;   /* input ended mid-request */
        else
        {
            Oid name;
            SnmpVarBind binding;
            // The OID is judged only after all lines of the request have been read. Refusing it
            // earlier would leave a set's value line to be read as the next command.
            if (oid_overlong || !parse_oid(oid_line.data(), oid_line.size(), name))
                out = "NONE\n";
            else if (set)
                answer_set(out, agents, name, overlong ? std::string() : value_line);
            else
                answer_binding(out, get ? agents.get(name, binding) : agents.get_next(name, binding),
                               binding);
        }
        if (!write_all(output, out))
            return 1;
    }
    return 0;
}

int walk(const Agents &agents, const Oid &start, HANDLE output)
{
    Oid name = start;
    SnmpVarBind binding;
    while (agents.get_next(name, binding))
    {
        // The name must be taken before the binding is freed, as the next get_next starts from it.
        name = oid_of(binding.name);
        bool inside = oid_within(name, start);
        std::string line;
        if (inside)
        {
            append_oid(line, binding.name.ids, binding.name.idLength);
            line += " = ";
            append_print_value(line, binding.value);
            line += '\n';
        }
        // The answer that ends the walk is freed too: from .1.3.6, an answer at .1.3.7.1 is
        // outside, so it is released but not printed.
        SnmpUtilVarBindFree(&binding);
        if (!inside)
            break;
        if (!write_all(output, line))
            return 1;
    }
    return 0;
}
