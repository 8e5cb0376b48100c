// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_LOWLATENCY_H
#define VISACOMM_VISA_LOWLATENCY_H

namespace visacomm::visa {

// USB serial adapters hold received bytes for a latency timer (16 ms on
// common ones) unless the driver is asked for low latency, which would set
// the floor of every query. requestLowLatency asks; true when this call
// switched it on, so that the caller knows to switch it off again at
// close with restoreLatency. A driver that does not know the request (a
// pseudo-terminal's, or any system but Linux) is left alone.
bool requestLowLatency(int fd);
void restoreLatency(int fd);

} // namespace visacomm::visa

#endif
