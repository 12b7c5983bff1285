#include "platform/files/FileHolders.h"

namespace norvex::sys {

// A rename replaces a file that another program holds open: that program
// goes on reading the old one.
QStringList programsHoldingAsTheSystemSays(const QStringList& /*paths*/) {
    return {};
}

}  // namespace norvex::sys
