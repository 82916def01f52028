// guiclient's import of the GUI data its host sends: each initial kind, once complete,
// becomes a run-time project table; dynamic images fill the run-time dynamic-image
// table; the general configuration record fills the client's configuration. The engine
// reads the tables through ZPrcProjectTables(), installed as the program's
// ProjectTables, and the port's DynamicImage functions through the installed
// dynamic-image table.
//
// The readers trust nothing: counts, ids, groups and sizes are checked before anything
// is allocated or written, a refused kind logs once, frees what it built and leaves no
// table half-made. Results: 0, -1 damage, -4 no entry or no target, -5 no memory (or
// more held than the cap), -8 a kind the function does not take or a bad image.
#pragma once

#include <cstdint>

#include "engine/port/port_locale.h"
#include "engine/port/port_project.h"
#include "remote/client/zcomm_recv_data.h"
#include "remote/format/zbinary.h"
#include "remote/format/zcomm_packet.h"

struct KorMutex;
struct SystemConfigRecord;

// ---- set functions (the receive thread's converters) ----------------------------

// 0x1000: the first packet's record into the screen record set by
// ZPrcSetScreenRecord; -4 without one. A refused record leaves it as it was.
int32_t ZPrcSetBinaryToScreen(ZCommRecvGuiData* entry);
// 0x1001: the page tree, installed with ZPrcInstallPageTree (zprc_page_tree.h).
int32_t ZPrcSetInitialGuiDataPageStruct(ZCommRecvGuiData* entry);
// 0x1002 to 0x100D: images here, every other kind to its reader below.
int32_t ZPrcBinaryToImageData(ZCommRecvGuiData* entry);
// 0x100E (takes the GUI resource mutex) and 0x100F (its caller holds it).
int32_t ZUpObjSetDynamicImageData(ZCommRecvGuiData* entry);

// ---- kind readers ----------------------------------------------------------------

int32_t ZPrcBinaryToLocaleData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToStringData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToFontData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToPaletteData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToLayerData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToBorderData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToFillPatternData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToLinePatternData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToNumBmpData(ZCommRecvGuiData* entry);
int32_t ZPrcBinaryToChangePaletteData(ZCommRecvGuiData* entry);
// The dynamic images of 0x100E or 0x100F without taking the mutex.
int32_t ZUpObjBinaryToDynamicImageData(ZCommRecvGuiData* entry);

// An image header packet: a new record (one zeroed ZMemAlloc block holding the record,
// its pixel data and its extra data; the data pointers aim into it, null for size 0)
// with the header's fields. -1 damage, -5, -8 for bits per pixel 0 (an empty entry).
int32_t ZPrcBinaryToImageHeader(ZBinaryCursor* cursor, ImageRecord** image);
// Chunk i of an image's data: pixel chunks first, then extra chunks, each 10240 bytes
// but the last of its part. -1 for a chunk past the end or of another length.
int32_t ZPrcSetImageChunk(ImageRecord* image, uint32_t i, const uint8_t* data, uint32_t size);
// Chunks an image's header announced.
uint32_t ZPrcImageChunkCount(const ImageRecord& image);

// ---- general configuration -----------------------------------------------------

// The host's general configuration record at the cursor into *conf; -5 without conf
// (no name buffers). A refused record leaves *conf as it was.
int32_t ZPrcBinaryToGenConfData(ZBinaryCursor* cursor, ZCommGenConfData* conf);

// ---- release functions (the session's end, under the GUI resource mutex) -------

void ZPrcReleasePageTree();
void ZPrcReleaseStringData();
void ZPrcReleaseFontData();
void ZPrcReleasePaletteData();
void ZPrcReleaseLayerData();
// A session without the host's layers (none chosen, or it sent none): layer 1 plain and
// opaque, so the engine opens its screen empty instead of failing on the missing record.
// The host's layer data, when it comes, replaces it; ZPrcReleaseLayerData drops it.
void ZPrcSetPlainLayer();
void ZPrcReleaseBorderData();
void ZPrcReleaseImageData();
void ZPrcReleaseNumBmpData();
void ZPrcReleaseChangePaletteData();
void ZPrcReleaseDynamicImageData();
// Every release above, and the locale count, layers and patterns back to their empty
// state: the next session starts from nothing. The caller holds the GUI resource mutex
// (the session's end takes it around all of its clean-up); this takes no lock.
void ZPrcReleaseAllTables();

// ---- the run-time tables -------------------------------------------------------

// The run-time tables as the engine reads them (ids and results as the host's).
ProjectTables& ZPrcProjectTables();
// The run-time dynamic-image table: count 0 until the first dynamic image packet.
DynamicImageTable& ZPrcDynamicImageTable();
// Installs both with PortSetProjectTables and PortSetDynamicImageTable; uninstall puts
// the port's defaults back.
void ZPrcInstallTables();
void ZPrcUninstallTables();

// The received fill patterns (38 x 8 bytes) and line patterns (8 x 8), null until
// their kind arrived.
const uint8_t* ZPrcFillPatterns();
const uint8_t* ZPrcLinePatterns();
constexpr uint32_t ZPRC_FILL_PATTERN_BYTES = 38 * 8;
constexpr uint32_t ZPRC_LINE_PATTERN_BYTES = 8 * 8;

// Bytes the tables hold now (the page tree's records aside); a kind that would take
// them past ZPRC_HELD_CAP is refused with -5.
uint64_t ZPrcHeldBytes();
constexpr uint64_t ZPRC_HELD_CAP = uint64_t{256} * 1024 * 1024;

// ---- what the session provides -------------------------------------------------

// The session's system configuration record that 0x1000 fills (null: none).
void ZPrcSetScreenRecord(SystemConfigRecord* record);
// The GUI resource mutex 0x100E takes (null: none taken).
void ZPrcSetGuiResourceMutex(KorMutex* mutex);
