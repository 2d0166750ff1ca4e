/* The test agents' log, named by HALVERN_TESTAGENT_LOG: a line at its end. */
#ifndef HALVERN_TESTAGENT_LOGLINE_H
#define HALVERN_TESTAGENT_LOGLINE_H

#include <cstddef>

/* Nothing where no log is named or it cannot be opened. */
void append_log_line(const char *text, size_t length);

#endif
