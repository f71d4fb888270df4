#pragma once

namespace kanadamari {

// What tests of server/client_io.h read; the product never calls these.

// The send calls the calling thread made for client replies since its last reset.
long ClientSendCalls();
void ResetClientSendCalls();

}  // namespace kanadamari
