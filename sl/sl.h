// Sliding-window decoder of method 10 (interface; the decoder lives in sl.cpp).
#pragma once

namespace brimle::sl {

void slidingStart();   // start.Decode of method 10
void slidingRun();     // run.Decode: decodes the chunk's part of the entry
void slidingFinish();  // finish.Decode: flushes the window, hands on

void resetSliding();   // resets the decoder's state for a new run in the process

}  // namespace brimle::sl
