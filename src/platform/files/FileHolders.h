#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace norvex::sys {

// The running programs that hold any of the files at paths open, as the
// system names them to a person ("Velmora Cost 造价软件", else the program's
// file name), each once, in the system's order. Windows asks its Restart
// Manager; elsewhere a file held open does not keep it from being replaced,
// and the answer is always empty. Empty, too, when the system cannot tell.
QStringList programsHolding(const QStringList& paths);

namespace testing {
// Tests play the system: programsHolding() answers what `answer` says from
// now on (an empty function: the system again). Nothing but a test calls it.
void pretendHolders(std::function<QStringList(const QStringList& paths)> answer);
}  // namespace testing

// What the system says, in its own form (FileHolders*.cpp).
QStringList programsHoldingAsTheSystemSays(const QStringList& paths);

}  // namespace norvex::sys
