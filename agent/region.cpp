#include "halvern.h"

/* enterprises (1.3.6.1.4.1), the maker's number, the agent's branch */
static const UINT region_ids[] = { 1, 3, 6, 1, 4, 1, 572931, 1000 };
static const UINT region_next_ids[] = { 1, 3, 6, 1, 4, 1, 572931, 1001 };

const AsnObjectIdentifier MibRegionOid = {
    ARRAYSIZE(region_ids), const_cast<UINT *>(region_ids)
};
const AsnObjectIdentifier MibRegionNextOid = {
    ARRAYSIZE(region_next_ids), const_cast<UINT *>(region_next_ids)
};
const AsnInteger32 MibRegionValue = 23;
