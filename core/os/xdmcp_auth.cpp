// The registration of an authentication that XDMCP offers to managers. It
// has a file of its own so that a program may bring its own registration
// without the rest of XDMCP coming along.
#include "core/os/xdmcp.h"

void XdmcpAddAuthentication(const char* name, int nameLength, const uint8_t* data, int dataLength,
                            XdmcpAuthValidator validator, XdmcpAuthGenerator generator, XdmcpAuthAdder adder);

void XdmcpRegisterAuthentication(const char* name, int nameLength, const uint8_t* data, int dataLength,
                                 XdmcpAuthValidator validator, XdmcpAuthGenerator generator, XdmcpAuthAdder adder) {
  XdmcpAddAuthentication(name, nameLength, data, dataLength, validator, generator, adder);
}
