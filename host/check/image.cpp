/*
 * Reads a DLL's bytes as a PE image and turns what they show into the image findings. check_image
 * drives it: Image::parse fills in the headers and the section table, on which the lookups by RVA
 * then depend, exports_of and imports_of make lists from the directories, and the check functions
 * judge these. image.pe is the gate: when it fails, nothing else is looked at. Offsets and counts
 * come from the file itself, so Image's accessors return false or NULL where the file holds no
 * such bytes, and callers must test for that.
 */
#include "check/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const uint16_t machine_amd64 = 0x8664, magic_pe32_plus = 0x20b;
const uint16_t file_dll = 0x2000, file_relocs_stripped = 0x0001;
const uint16_t high_entropy_va = 0x20, dynamic_base = 0x40, nx_compat = 0x100;
// Places in the optional header's data directory, used to index dir_rva and dir_size; the explicit
// values jump over entries not looked at.
enum Directory { EXPORTS, IMPORTS, RESOURCES, EXCEPTIONS, RELOCATIONS = 5, DELAY_IMPORTS = 13 };
const uint32_t rt_version = 16, fixed_info_signature = 0xfeef04bd;

/* DLLs a stock Windows lacks: a debug C run time, or a compiler's run time left out. */
const char *const unshipped[] = {
    "msvcr1", "msvcr7", "msvcr8", "msvcr9", "msvcp", "vcruntime", "ucrtbased", "concrt",
    "vcomp", "libgcc_s", "libstdc++", "libwinpthread", "libgomp", "libssp", "cygwin1", "msys-",
};

// One section header: va and size place the section in memory, raw and raw_size in the file.
struct Section
{
    char name[9];
    uint32_t va, size, raw, raw_size;
};

struct Export
{
    std::string name;
    uint32_t rva;
    // The RVA leads to a text naming another DLL's function, not to code, so check_unwind passes
    // it over.
    bool forwarded;
};

/* The file as a PE image: every read is bounded by the file, none trusts an offset. */
class Image
{
public:
    // Only a reference is kept, so the vector must outlive the Image.
    explicit Image(const std::vector<uint8_t> &file) : file_(file) {}
    /* The headers; false, with why, where it is no PE32+ image. */
    bool parse(std::string &why);

    // The bytes are copied as they lie, which suits the little-endian PE format on a little-endian
    // host such as x86-64.
    bool u16(size_t at, uint16_t &v) const { return read(at, &v, 2); }
    bool u32(size_t at, uint32_t &v) const { return read(at, &v, 4); }
    /* The file offset of an RVA; false where no section's bytes hold it. */
    bool offset(uint32_t rva, size_t &at) const;
    bool rva32(uint32_t rva, uint32_t &v) const
    {
        size_t at;
        return offset(rva, at) && u32(at, v);
    }
    bool text(uint32_t rva, std::string &out) const;
    // NULL where offset fails, with available left unset; otherwise available runs to the end of
    // the file, not of the section.
    const uint8_t *bytes(uint32_t rva, size_t &available) const;

    uint16_t machine = 0, characteristics = 0, magic = 0, dll_characteristics = 0;
    uint32_t entry = 0;
    // An entry the header lacks stays zero, which the checks read as an absent directory.
    uint32_t dir_rva[16] = {}, dir_size[16] = {};
    std::vector<Section> sections;

private:
    bool read(size_t at, void *out, size_t n) const
    {
        // Testing at first keeps the subtraction from wrapping. In a 100-byte file, a read of 4
        // bytes at 98 finds 2 left and is refused.
        if (at > file_.size() || file_.size() - at < n)
            return false;
        memcpy(out, file_.data() + at, n);
        return true;
    }
    const std::vector<uint8_t> &file_;
};

bool refuse(std::string &why, const char *text)
{
    why = text;
    return false;
}

bool Image::parse(std::string &why)
{
    uint32_t pe = 0, signature = 0;
    uint16_t count = 0, optional_size = 0, directories_16 = 0;
    // The DOS header is 64 bytes long, and its last field, at 0x3c, holds the offset of the PE
    // signature.
    if (file_.size() < 64 || file_[0] != 'M' || file_[1] != 'Z')
        return refuse(why, "no MZ header: not a Windows image");
    if (!u32(0x3c, pe) || !u32(pe, signature) || signature != 0x4550)
        return refuse(why, "no PE header: not a Windows image");
    if (!u16(pe + 4, machine) || !u16(pe + 6, count) || !u16(pe + 20, optional_size)
        || !u16(pe + 22, characteristics) || !u16(pe + 24, magic))
        return refuse(why, "the PE header is cut short");
    // The optional header follows the 4-byte signature and the 20-byte file header.
    size_t opt = pe + 24;
    uint32_t directories = 0;
    // The magic is judged before further fields are read, since the offsets below are those of
    // PE32+ and PE32 lays its header out otherwise.
    if (magic != magic_pe32_plus)
        return refuse(why, magic == 0x10b ? "a 32-bit (PE32) image: the 64-bit service cannot load it"
                                    : "an optional header of no known kind");
    if (!u32(opt + 16, entry) || !u16(opt + 70, dll_characteristics) || !u32(opt + 108, directories))
        return refuse(why, "the optional header is cut short");
    // The count is the file's own claim; capping it at 16 keeps d within dir_rva and dir_size.
    directories_16 = static_cast<uint16_t>(std::min<uint32_t>(directories, 16));
    // An entry must also lie wholly inside the optional header, or section headers would be taken
    // for directories. With optional_size 240 the last one, d = 15, ends at 112 + 120 + 8 = 240
    // and is read.
    for (uint16_t d = 0; d < directories_16; d++)
        if (112 + 8u * d + 8 <= optional_size)
        {
            u32(opt + 112 + 8 * d, dir_rva[d]);
            u32(opt + 116 + 8 * d, dir_size[d]);
        }
    for (uint16_t s = 0; s < count; s++)
    {
        // The 40-byte section headers start where the optional header's stated size ends, not
        // after the last directory.
        size_t at = opt + optional_size + 40u * s;
        Section section = {};
        if (!read(at, section.name, 8) || !u32(at + 8, section.size) || !u32(at + 12, section.va)
            || !u32(at + 16, section.raw_size) || !u32(at + 20, section.raw))
            return refuse(why, "the section table is cut short");
        sections.push_back(section);
    }
    return true;
}

// Finds the section whose file bytes cover the RVA and goes the same distance from its raw offset:
// with va 0x1000 and raw 0x400, RVA 0x1234 becomes 0x634. The part of a section that exists only
// in memory, past raw_size, has no file offset and gives false.
bool Image::offset(uint32_t rva, size_t &at) const
{
    for (const Section &s : sections)
        if (rva >= s.va && rva - s.va < s.raw_size && rva - s.va < std::max(s.size, s.raw_size))
        {
            at = s.raw + (rva - s.va);
            return at < file_.size();
        }
    return false;
}

bool Image::text(uint32_t rva, std::string &out) const
{
    size_t at;
    if (!offset(rva, at))
        return false;
    out.clear();
    for (; at < file_.size() && file_[at] && out.size() < 256; at++)
        out += static_cast<char>(file_[at]);
    // The loop also stops at the end of the file or at 256 characters; only a NUL at that place
    // makes the text whole.
    return at < file_.size() && !file_[at];
}

const uint8_t *Image::bytes(uint32_t rva, size_t &available) const
{
    size_t at;
    if (!offset(rva, at))
        return NULL;
    available = file_.size() - at;
    return file_.data() + at;
}

// Lists exports by name; functions exported by ordinal alone do not appear. Without an export
// directory the list is empty and the result true, so that check_exports reports the missing name.
// False means a table could not be read, and out may then be partly filled.
bool exports_of(const Image &image, std::vector<Export> &out)
{
    uint32_t dir = image.dir_rva[EXPORTS], names = 0, functions = 0, ordinals = 0, count = 0;
    if (!dir)
        return true;
    if (!image.rva32(dir + 24, count) || !image.rva32(dir + 28, functions) || !image.rva32(dir + 32, names)
        || !image.rva32(dir + 36, ordinals))
        return false;
    for (uint32_t i = 0; i < count && i < 65536; i++)
    {
        uint32_t name = 0, rva = 0;
        size_t at;
        uint16_t ordinal = 0;
        Export e;
        // Names and ordinals are parallel tables: entry i of ordinals is the index into functions
        // for name i. If ordinals[2] is 5, the third name's RVA is functions[5], 20 bytes into
        // that table.
        if (!image.rva32(names + 4 * i, name) || !image.text(name, e.name)
            || !image.offset(ordinals + 2 * i, at) || !image.u16(at, ordinal)
            || !image.rva32(functions + 4u * ordinal, rva))
            return false;
        e.rva = rva;
        // An RVA inside the export directory itself is how the format marks a forwarder.
        e.forwarded = rva >= dir && rva - dir < image.dir_size[EXPORTS];
        out.push_back(e);
    }
    return true;
}

/* The names of the DLLs it imports, at load or delayed. */
bool imports_of(const Image &image, std::vector<std::string> &out)
{
    // The size of a descriptor and the offset in it of the DLL name's RVA, which differ between
    // the two tables.
    const struct { Directory dir; uint32_t size, name; } tables[] = {
        { IMPORTS, 20, 12 }, { DELAY_IMPORTS, 32, 4 },
    };
    // A zero RVA means the image has no such table. A descriptor with a zero name ends a table,
    // and the cap of 4096 ends one that lacks it.
    for (const auto &t : tables)
        for (uint32_t at = image.dir_rva[t.dir], n = 0; at && n < 4096; at += t.size, n++)
        {
            uint32_t name = 0;
            std::string dll;
            if (!image.rva32(at + t.name, name))
                return false;
            if (!name)
                break;
            if (!image.text(name, dll))
                return false;
            out.push_back(dll);
        }
    return true;
}

std::string hex(uint32_t n)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%x", n);
    return text;
}

void check_exports(const std::vector<Export> &exports, Findings &findings)
{
    auto has = [&](const char *name) {
        return std::any_of(exports.begin(), exports.end(), [&](const Export &e) { return e.name == name; });
    };
    if (!has("SnmpExtensionInit"))
        return findings.add("image.exports", FAIL, "SnmpExtensionInit is not exported by name:"
                                                   " the service cannot start the agent");
    if (!has("SnmpExtensionQuery") && !has("SnmpExtensionQueryEx"))
        return findings.add("image.exports", FAIL, "neither SnmpExtensionQuery nor SnmpExtensionQueryEx"
                                                   " is exported by name: the service cannot ask it");
    std::string detail = "SnmpExtensionInit";
    for (const char *name : { "SnmpExtensionQuery", "SnmpExtensionQueryEx" })
        if (has(name))
            detail += std::string(", ") + name;
    std::string optional;
    for (const char *name : { "SnmpExtensionInitEx", "SnmpExtensionTrap", "SnmpExtensionClose" })
        if (has(name))
            optional += std::string(optional.empty() ? "" : ", ") + name;
    findings.add("image.exports", PASS, detail + " by name; optional: " + (optional.empty() ? "none" : optional));
}

/*
 * Whether code that starts so builds a frame: pushes a register, moves or
 * spills to the stack pointer, or calls. Such a function needs unwind data;
 * a leaf that does none of these needs none.
 */
bool makes_frame(const uint8_t *p, size_t n)
{
    if (n >= 1 && ((p[0] >= 0x50 && p[0] <= 0x57) || p[0] == 0xe8 || p[0] == 0xc8))
        return true;
    // 0x41 is the prefix that makes the push one of r8 to r15.
    if (n >= 2 && p[0] == 0x41 && p[1] >= 0x50 && p[1] <= 0x57)
        return true;
    // A subtraction from the stack pointer, with an 8-bit (0x83) or a 32-bit (0x81) immediate.
    if (n >= 3 && p[0] == 0x48 && (p[1] == 0x83 || p[1] == 0x81) && p[2] == 0xec)
        return true;
    /* mov %reg, disp(%rsp): a spill to the caller's home space */
    return n >= 4 && (p[0] == 0x48 || p[0] == 0x4c) && p[1] == 0x89 && (p[2] & 7) == 4
           && (p[2] >> 6) != 3 && p[3] == 0x24;
}

// Works in two passes: the function table is validated and gathered into table, then each export
// that is not forwarded and the entry point are looked up in it. One that no entry covers fails
// only if makes_frame sees a frame begun in its first bytes, so a leaf without unwind data passes.
// The first failure ends the check.
void check_unwind(const Image &image, const std::vector<Export> &exports, Findings &findings)
{
    std::vector<std::pair<uint32_t, uint32_t>> table;
    // Each entry is 12 bytes: the RVAs of the function's begin, its end and its unwind data.
    // Without an exception directory the loop makes no turn and table stays empty.
    for (uint32_t i = 0; i < image.dir_size[EXCEPTIONS] / 12 && image.dir_rva[EXCEPTIONS]; i++)
    {
        uint32_t begin = 0, end = 0, info = 0, at = image.dir_rva[EXCEPTIONS] + 12 * i;
        size_t info_at;
        uint16_t version = 0;
        if (!image.rva32(at, begin) || !image.rva32(at + 4, end) || !image.rva32(at + 8, info))
            return findings.add("image.unwind", FAIL, "the function table (.pdata) is cut short");
        // The end is exclusive, so a function may begin where the last one ended: after 0x1000 to
        // 0x1040, a begin of 0x1040 passes and 0x1030 fails.
        if (begin >= end || (!table.empty() && begin < table.back().second))
            return findings.add("image.unwind", FAIL, "the function table (.pdata) is not sorted"
                                " or its entries overlap at RVA " + hex(begin) + ": the unwinder cannot search it");
        // A set low bit in info means that it refers to another function table entry, not to
        // unwind data, so the version, in the low three bits of the first byte, is tested only
        // where that bit is clear.
        if (!image.offset(info & ~1u, info_at) || !image.u16(info_at, version)
            || (!(info & 1) && (version & 7) != 1 && (version & 7) != 2))
            return findings.add("image.unwind", FAIL, "the unwind data of the function at RVA " + hex(begin)
                                + " cannot be read");
        table.push_back({ begin, end });
    }
    std::vector<std::pair<std::string, uint32_t>> starts;
    for (const Export &e : exports)
        if (!e.forwarded)
            starts.push_back({ e.name, e.rva });
    // A DLL may have no entry point, which the header gives as 0.
    if (image.entry)
        starts.push_back({ "the entry point", image.entry });
    for (const auto &start : starts)
    {
        uint32_t rva = start.second;
        bool covered = std::any_of(table.begin(), table.end(), [&](const std::pair<uint32_t, uint32_t> &f) {
            return f.first <= rva && rva < f.second;
        });
        size_t n = 0;
        const uint8_t *code = image.bytes(rva, n);
        if (covered || !code || !makes_frame(code, std::min<size_t>(n, 16)))
            continue;
        return findings.add("image.unwind", FAIL, start.first + " at RVA " + hex(rva)
                            + " saves registers, moves the stack or calls, and no unwind data (.pdata)"
                            " covers it: an exception in it or below it cannot be unwound and ends the"
                            " service's process; build with unwind tables (the compiler's default on x64)");
    }
    findings.add("image.unwind", PASS, std::to_string(table.size()) + " functions have unwind data,"
                 " among them every export and the entry point that needs it");
}

void check_hardening(const Image &image, Findings &findings)
{
    std::string missing;
    const struct { uint16_t flag; const char *name; } flags[] = {
        { dynamic_base, "DYNAMIC_BASE (ASLR)" }, { high_entropy_va, "HIGH_ENTROPY_VA" },
        { nx_compat, "NX_COMPAT (DEP)" },
    };
    for (const auto &f : flags)
        if (!(image.dll_characteristics & f.flag))
            missing += std::string(missing.empty() ? "" : ", ") + f.name;
    // Moving an image to another base needs its relocations, so the ASLR flags alone do not
    // suffice.
    if ((image.characteristics & file_relocs_stripped) || !image.dir_size[RELOCATIONS])
        missing += std::string(missing.empty() ? "" : ", ") + "relocations";
    if (missing.empty())
        return findings.add("image.hardening", PASS, "ASLR (DYNAMIC_BASE, HIGH_ENTROPY_VA), DEP (NX_COMPAT)"
                                                     " and relocations");
    findings.add("image.hardening", WARN, "lacks " + missing + "; the service runs as LocalSystem: link with"
                 " --dynamicbase --high-entropy-va --nxcompat (MSVC: /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT)");
}

void check_imports(const std::vector<std::string> &imports, Findings &findings)
{
    std::string odd, all;
    for (const std::string &dll : imports)
    {
        // Windows matches DLL names without regard to case, so a lower-case copy is held against
        // the prefixes: MSVCR120.dll meets "msvcr1", while msvcrt.dll meets none. The detail keeps
        // the image's own spelling.
        std::string lower = dll;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        all += std::string(all.empty() ? "" : ", ") + dll;
        for (const char *prefix : unshipped)
            if (!lower.compare(0, strlen(prefix), prefix))
            {
                odd += std::string(odd.empty() ? "" : ", ") + dll;
                break;
            }
    }
    if (odd.empty())
        return findings.add("image.imports", PASS, "imports " + (all.empty() ? std::string("nothing") : all));
    findings.add("image.imports", WARN, "imports " + odd + ", which a stock Windows does not have: ship it"
                 " beside the agent, or link its run time statically");
}

/* The version record: RT_VERSION's first resource, VS_VERSIONINFO with its fixed part. */
void check_version(const Image &image, Findings &findings)
{
    uint32_t dir = image.dir_rva[RESOURCES], offset = 0;
    size_t at;
    // The resource tree has three levels: type, name and language. Each turn follows one entry
    // down, and offset, counted from the start of the resource directory, is where the next node
    // lies.
    for (int level = 0; dir && level < 3; level++)
    {
        uint16_t named = 0, ids = 0;
        uint32_t entry = dir + offset;
        // A node's 16-byte header ends in two 16-bit counts, of named and of numbered entries; its
        // 8-byte entries follow.
        if (!image.offset(entry + 12, at) || !image.u16(at, named) || !image.u16(at + 2, ids))
            break;
        bool found = false;
        for (uint32_t i = 0; i < static_cast<uint32_t>(named) + ids && !found; i++)
        {
            uint32_t id = 0, to = 0;
            if (!image.rva32(entry + 16 + 8 * i, id) || !image.rva32(entry + 20 + 8 * i, to))
                break;
            // Only the type is chosen by its id; below it the first entry is taken.
            if (level == 0 && id != rt_version)
                continue;
            found = true;
            offset = to & 0x7fffffff;
            // A clear high bit marks a data entry instead of a further directory, so the descent
            // ends here.
            if (!(to & 0x80000000))
            {
                uint32_t data = 0, size = 0, signature = 0, ms = 0, ls = 0;
                size_t n = 0;
                const uint8_t *record = NULL;
                // The data entry lies at an offset from dir, but gives its data as an RVA. The
                // fixed part starts 40 bytes into the record: 6 of lengths and type, 32 of the
                // UTF-16 key with its NUL, 2 of padding. The version's halves lie at 48 and 52,
                // hence the 56 bytes asked for; ms 0x00010002 and ls 0x00030004 give 1.2.3.4.
                if (image.rva32(dir + offset, data) && image.rva32(dir + offset + 4, size)
                    && (record = image.bytes(data, n)) && n >= 56 && size >= 56
                    && image.rva32(data + 40, signature) && signature == fixed_info_signature
                    && image.rva32(data + 48, ms) && image.rva32(data + 52, ls))
                    return findings.add("image.version", PASS, "file version " + std::to_string(ms >> 16)
                                        + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16)
                                        + "." + std::to_string(ls & 0xffff));
                return findings.add("image.version", WARN, "its version resource has no fixed file information");
            }
        }
        if (!found)
            break;
    }
    findings.add("image.version", WARN, "no version record (VS_VERSIONINFO): an administrator cannot tell"
                 " which build is installed");
}

}

void check_image(const std::vector<uint8_t> &file, Findings &findings)
{
    Image image(file);
    std::string why;
    if (!image.parse(why))
        return findings.add("image.pe", FAIL, why);
    if (image.machine != machine_amd64)
        return findings.add("image.pe", FAIL, "machine " + hex(image.machine)
                            + ", not x86-64 (0x8664): the 64-bit service cannot load it");
    if (!(image.characteristics & file_dll))
        return findings.add("image.pe", FAIL, "a program, not a DLL (IMAGE_FILE_DLL is not set)");
    findings.add("image.pe", PASS, "a PE32+ x86-64 DLL");
    std::vector<Export> exports;
    // The unwind check needs this list too, so an unreadable directory ends the image checks here,
    // and the later ones get no finding from this function.
    if (!exports_of(image, exports))
        return findings.add("image.exports", FAIL, "the export directory cannot be read");
    check_exports(exports, findings);
    check_unwind(image, exports, findings);
    check_hardening(image, findings);
    std::vector<std::string> imports;
    // This does not return: the first finding for an id holds, so what check_imports adds for the
    // partial list is ignored, and the version is still checked.
    if (!imports_of(image, imports))
        findings.add("image.imports", WARN, "the import directory cannot be read");
    check_imports(imports, findings);
    check_version(image, findings);
}
