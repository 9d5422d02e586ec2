// CPU per 1920×1080 frame of the two ways to turn BGRX into the encoder's I420: libyuv on the
// pushing thread, or videoconvert (with n threads) inside the pipeline.
#pragma once

namespace velmor::bench {

struct ConversionCost {
  double libyuvMs = 0;            // CPU ms per frame
  double videoconvertMs = 0;      // CPU ms per frame, 2 threads, including the copy into the buffer
  double videoconvert1Ms = 0;     // the same with one thread
  double videoconvertWallMs = 0;  // wall ms per frame with 2 threads
};

ConversionCost measureConversion(int frames);

}  // namespace velmor::bench
