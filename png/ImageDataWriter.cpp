// Encoding of the image data: filtering, deflating and splitting into IDAT
// chunks. Owned by the PNG writing work.
#include "pngimage.h"

namespace pngimage {

bool TChunkIDAT::WriteChunk(TStream&) { throw EPngError("Writing PNG files is not available yet."); }

} // namespace pngimage
