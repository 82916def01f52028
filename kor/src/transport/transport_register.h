// Registration of the built-in transports, ciphers and digests, through the runtime's
// registration table (so every registration adds the runtime's exit hooks), and the
// names of the network types.
#pragma once

#include <cstdint>

#include "kor/src/core/kor_config.h"  // KOR_NETWORK_TCP, KOR_NETWORK_UDP

struct KorrtRegistration;

// Called once by runtime start, in this order: the transport sets (tcp, udp), the
// broadcast factories (udp, tcp), the ciphers (Blowfish, AES-128/192/256), the digest
// (SHA-1). Stops at the first failing registration and returns its code (later ones are
// skipped); -7 for a null table or a missing operation.
int32_t KorTransportRegister(const KorrtRegistration* table);

// "tcp" for 1, "udp" for 2, "invalid" otherwise.
const char* KorNetworkTypeName(uint32_t type);
// 1 for exactly "tcp", 2 for exactly "udp"; 255 for anything else and for null.
uint32_t KorNetworkTypeFromName(const char* name);
