// Writing side of the chunk layer: the PNG stream and every chunk's
// WriteChunk except IDAT's. Owned by the PNG writing work.
//
// Until that lands, writing refuses with an EPngError instead of producing a
// file that could be mistaken for a finished one.
#include "pngimage.h"

namespace pngimage {

namespace {
[[noreturn]] void WritingNotAvailable() { throw EPngError("Writing PNG files is not available yet."); }
} // namespace

void TPNGObject::SaveToStream(TStream&) { WritingNotAvailable(); }
bool TChunk::WriteChunk(TStream&) { WritingNotAvailable(); }
bool TChunkIHDR::WriteChunk(TStream&) { WritingNotAvailable(); }
bool TChunkPLTE::WriteChunk(TStream&) { WritingNotAvailable(); }
bool TChunktRNS::WriteChunk(TStream&) { WritingNotAvailable(); }
void TChunktRNS::SetKeyColour(TColor) { WritingNotAvailable(); }
bool TChunktEXt::WriteChunk(TStream&) { WritingNotAvailable(); }
bool TChunkzTXt::WriteChunk(TStream&) { WritingNotAvailable(); }
bool TChunktIME::WriteChunk(TStream&) { WritingNotAvailable(); }
bool TChunkpHYs::WriteChunk(TStream&) { WritingNotAvailable(); }

} // namespace pngimage
