// Registration of the built-in transports, ciphers and digests, through the runtime's
// registration table (so every registration adds the runtime's exit hooks).
#pragma once

#include <cstdint>

struct KorrtRegistration;

// Called once by runtime start. Stops at the first failing registration and returns its
// code (later ones are skipped); -7 for a null table. The transports and the broadcast
// factory come with their own steps; until then the ciphers (Blowfish, AES-128/192/256)
// and the digest (SHA-1).
int32_t KorTransportRegister(const KorrtRegistration* table);
