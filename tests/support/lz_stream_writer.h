// Tests state LZ streams as tokens (and raw bits where a stream is crafted);
// the writer that lays the words in the decoder's fetch order is the
// encoder's own.
#pragma once

#include "lz/lz_stream_writer.h"
#include "support/archive_builder.h"

namespace grptest {

using grp::LzStreamWriter;

}  // namespace grptest
