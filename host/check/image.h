/*
 * The image checks: the DLL's file read as a PE image, with no I/O and no
 * loader, so that what the service's loader would refuse or regret is told
 * before any of its code runs.
 */
#ifndef HALVERN_HOST_CHECK_IMAGE_H
#define HALVERN_HOST_CHECK_IMAGE_H

#include "check/findings.h"

#include <cstdint>
#include <vector>

/* image.pe, image.exports, image.unwind, image.hardening, image.imports, image.version. */
void check_image(const std::vector<uint8_t> &file, Findings &findings);

#endif
