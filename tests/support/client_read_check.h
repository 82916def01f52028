// The client's readers of received GUI data driven from packets: receive-table entries
// made from packets, the set function of a kind, and the fuzz targets' check (any input
// converts or is refused, and either way the tables come out complete or empty and
// every byte goes back on release).
//
// Fuzz input: the packets of one entry, each a 20-byte packet header, a u32 data
// length (big-endian) and the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "remote/client/zcomm_recv_data.h"

namespace testsupport {

// An entry as the receive thread hands it over: complete, its kind, total and B from
// the first packet, the element sum of all.
ZCommRecvGuiData ClientEntry(std::vector<ZCommRecvPacket> packets);
// A packet from its header fields and data.
ZCommRecvPacket ClientPacket(uint16_t kind, uint32_t total, uint32_t order, uint16_t count,
                             uint16_t a, uint16_t b, std::vector<uint8_t> data);
// The set function the receive table has for the entry's kind (null for none).
ZCommSetGuiDataFunc ClientSetFunction(uint16_t kind);

std::vector<uint8_t> ClientEntryBytes(const std::vector<ZCommRecvPacket>& packets);
// False when the bytes do not split into whole packets.
bool ClientEntryParse(const uint8_t* data, size_t size, std::vector<ZCommRecvPacket>* packets);

// Which reader a fuzz target drives.
enum class ClientReader { kScreen, kPageTree, kTables, kDynamicImages, kGenConf };

// Runs the reader on the input (for kGenConf the input is the record itself), checks
// that a refused kind left its table empty, releases every table and checks that the
// tables hold nothing and pool 8 is as before. Empty text, or what was wrong. *result
// (optional) gets the reader's answer (1 for an input that is no entry).
std::string ClientReadCheck(ClientReader reader, const uint8_t* data, size_t size,
                            int32_t* result = nullptr);

}  // namespace testsupport
