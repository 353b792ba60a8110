// PeekMessage flags of our own, beside PM_REMOVE and PM_NOYIELD.
#pragma once

// Only what is queued already is looked at; the wait sources (sockets, the
// display) are not polled.
#define PM_QUEUEDONLY 0x0008
