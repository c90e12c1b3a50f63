# The DCT tile decoder.
target_sources(grpcore PRIVATE
  dct/jpeg_load.cpp
)
