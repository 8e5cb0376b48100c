// SPDX-License-Identifier: MIT
#ifndef VISACOMM_KEPTBYTES_H
#define VISACOMM_KEPTBYTES_H

#include <visa.h>

#include <QtCore/QByteArray>

class VISAComm;

// The bytes that a failed read received, per object, until a later read
// hands them out or the object's sessions close. They live here, not in
// the object, so that the classes keep their size and layout; a read that
// finds none pays one atomic load.
namespace keptbytes {

// Takes what object holds from reads on session; bytes from any other
// session are let go.
QByteArray take(const VISAComm *object, ViSession session);
// What object holds from reads on session, left in place.
QByteArray peek(const VISAComm *object, ViSession session);
// Holds bytes for object's next read on session, unless current (the
// object's session member) is no longer session: a close on another
// thread ended it meanwhile. current is read under the lock that
// forgetAndReset() writes it under.
void keep(const VISAComm *object, ViSession session, const ViSession &current, QByteArray bytes);
// Lets go of what object holds.
void forget(const VISAComm *object);
// The same, and sets both handles to VI_NULL under the same lock.
void forgetAndReset(const VISAComm *object, ViSession &instrument, ViSession &manager);

} // namespace keptbytes

#endif
