// The server's string table: messages, menu labels, the names of requests
// and errors, kept in resources/ and read through the platform. Its texts
// are code page 932.
#pragma once

// Copies string `id` into `buffer` (at most size - 1 bytes and a NUL) and
// returns its length; 0 when the table has no such string.
int LoadStringRes(unsigned id, char* buffer, int size);
