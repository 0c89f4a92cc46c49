#include "dfuse/image_prepare.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "dfuse/dfu_operation_record.h"

namespace {

// A piece of an element that lies within one sector.
struct Piece {
  std::uint32_t address;
  const std::uint8_t* bytes;
  std::size_t size;
  Sector sector;
};

bool AllBlank(const std::uint8_t* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0xFF; });
}

// Cuts every element along the target's sectors, in ascending address order. Fails when a
// byte falls outside the writable sectors or two elements overlap.
std::uint32_t CutAlongSectors(const DfuImageData& data, const MemoryLayout& layout, std::vector<Piece>& pieces) {
  std::vector<const DfuElement*> elements;
  for (const DfuElement& element : data.elements) {
    if (!element.data.empty()) elements.push_back(&element);
  }
  std::sort(elements.begin(), elements.end(),
            [](const DfuElement* a, const DfuElement* b) { return a->address < b->address; });
  std::uint64_t previousEnd = 0;
  for (const DfuElement* element : elements) {
    const std::uint64_t end = static_cast<std::uint64_t>(element->address) + element->data.size();
    if (element->address < previousEnd) return DFUSE_IMAGE_NOT_PLACEABLE;
    previousEnd = end;
    std::uint64_t address = element->address;
    while (address < end) {
      Sector sector;
      if (!FindSector(layout, static_cast<std::uint32_t>(address), sector)) return DFUSE_IMAGE_NOT_PLACEABLE;
      if ((sector.attributes & SECTOR_WRITABLE) == 0) return DFUSE_IMAGE_NOT_PLACEABLE;
      const std::uint64_t pieceEnd = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(sector.start) + sector.size);
      const std::size_t offset = static_cast<std::size_t>(address - element->address);
      pieces.push_back(Piece{static_cast<std::uint32_t>(address), element->data.data() + offset,
                             static_cast<std::size_t>(pieceEnd - address), sector});
      address = pieceEnd;
    }
  }
  return DFUSE_NOERROR;
}

// The sectors an ERASE pass erases: erasable ones in which the image holds a byte other
// than 0xFF, ascending.
std::vector<Sector> SectorsToErase(const std::vector<Piece>& pieces) {
  std::vector<Sector> sectors;
  for (const Piece& piece : pieces) {
    if ((piece.sector.attributes & SECTOR_ERASABLE) == 0 || AllBlank(piece.bytes, piece.size)) continue;
    if (sectors.empty() || sectors.back().start != piece.sector.start) sectors.push_back(piece.sector);
  }
  return sectors;
}

bool ReadBackAfterWrite(const Piece& piece, const std::vector<Sector>& erased) {
  if ((piece.sector.attributes & SECTOR_READABLE) == 0) return false;
  return std::binary_search(erased.begin(), erased.end(), piece.sector,
                            [](const Sector& a, const Sector& b) { return a.start < b.start; });
}

std::uint32_t LeaveAddress(const DfuImageData& data, const MemoryLayout& layout) {
  bool found = false;
  std::uint32_t lowest = 0;
  for (const DfuElement& element : data.elements) {
    if (element.data.empty()) continue;
    if (!found || element.address < lowest) lowest = element.address;
    found = true;
  }
  if (found) return lowest;
  return layout.regions.empty() ? 0 : layout.regions.front().start;
}

}  // namespace

std::uint32_t PrepareImage(DfuImageObject& image, const DfuMappingTarget& target, std::int32_t operation,
                           bool skipBlank) {
  const auto fail = [&image](std::uint32_t code) {
    image.preparedFor = -1;
    image.prepareResult = code;
    return code;
  };
  if (operation < DFU_OP_DETACH || operation > DFU_OP_UPGRADE) return fail(DFUSE_BAD_PARAMETER);
  if (image.data.alternate != target.alternate) return fail(DFUSE_TARGET_MISMATCH);

  if (operation == DFU_OP_ERASE || operation == DFU_OP_UPGRADE) {
    std::vector<Piece> pieces;
    const std::uint32_t cut = CutAlongSectors(image.data, target.layout, pieces);
    if (cut != DFUSE_NOERROR) return fail(cut);
    std::vector<Sector> erased = SectorsToErase(pieces);
    if (operation == DFU_OP_ERASE) {
      image.eraseSectors = std::move(erased);
      image.data.elements.clear();
      image.readBack.clear();
    } else {
      std::vector<DfuElement> cutElements;
      std::vector<bool> readBack;
      for (const Piece& piece : pieces) {
        if (skipBlank && AllBlank(piece.bytes, piece.size)) continue;
        cutElements.push_back(DfuElement{piece.address, std::vector<std::uint8_t>(piece.bytes, piece.bytes + piece.size)});
        readBack.push_back(ReadBackAfterWrite(piece, erased));
      }
      image.data.elements = std::move(cutElements);
      image.readBack = std::move(readBack);
      image.eraseSectors.clear();
    }
  }
  if (operation == DFU_OP_RETURN) image.leaveAddress = LeaveAddress(image.data, target.layout);
  image.preparedFor = operation;
  image.prepareResult = DFUSE_NOERROR;
  return DFUSE_NOERROR;
}
