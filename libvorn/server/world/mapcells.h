// The shared records of what map cells hold: a turf is named by its cell index, and its type,
// appearance, area and underlays live in a record that every cell with the same four fields
// shares. Records are found by a 256-chain hash; the setters switch one cell to another record
// (found or made), leaving the old one to the periodic sweep.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct MapCellRecord;

// A new record copied from the key, holding its references; 0xFFFF when the table is full (the
// limit is reported once).
uint16_t AllocateCellRecord(const MapCellRecord& key);
// The index of the record with the key's four fields, made when there is none; 0xFFFF as above.
uint16_t FindOrAddCellRecord(const MapCellRecord& key);
// Forgets the hash chains and free slots (the records themselves are the tables').
void ResetCellRecordIndex();
// Marks a record slot freed by the sweep as reusable.
void NoteFreedCellRecord();
// Frees a record that no cell uses: out of its hash chain, its slot cleared (and reusable), its
// references on its appearance and underlays given back. Nothing for 0xFFFF or an empty slot.
void FreeMapCellRecord(uint16_t index);
// Drops the empty slots at the table's end.
void TrimCellRecords();
// Whether a new record still finds room without the table growing.
bool CellRecordRoomLeft();

// The turf of the cell takes the appearance; "bad turf" for a cell outside the map or without a
// record. A full record table keeps the cell's record.
void SetTurfAppearance(uint32_t appearance, uint32_t cell);
// The turf moves into the area (both areas forget their first turf); nothing for the same area.
void SetTurfArea(const Value& turf, uint32_t area);
void SetTurfDir(uint32_t cell, uint8_t dir);

// The dimensions a map resize is moving to; RemapTurfValue maps a turf Value from the current
// grid to the same x, y, z there, null when it falls outside.
void SetMapResizeTarget(int16_t maxx, int16_t maxy, int16_t maxz);
void RemapTurfValue(Value* v);
