/* The test agent's mode, which HALVERN_TESTAGENT_MODE names. */
#ifndef HALVERN_TESTAGENT_MODE_H
#define HALVERN_TESTAGENT_MODE_H

/* The mode's place among names[first..last], or -1 where it is none of them. */
int mode_among(const char *const names[], int first, int last);

#endif
