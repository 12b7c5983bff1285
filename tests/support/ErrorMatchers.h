#pragma once

// Matchers for our errors, whose text is a QString, to go with gmock's
// Throws<E>(...):
//
//   EXPECT_THAT([&] { reader.open(archive); },
//               Throws<Error>(ErrorMessage(ContainsText(archive))));

#include "platform/text/Errors.h"
#include "support/TestSupport.h"

#include <QString>

#include <gmock/gmock.h>

namespace norvex::test {

// A QString holding text somewhere, or at its start. text: a QString or
// UTF-8.
MATCHER_P(ContainsText, text,
          std::string(negation ? "does not contain " : "contains ") +
              ::testing::PrintToString(QString(text))) {
    return arg.contains(QString(text));
}

MATCHER_P(StartsWithText, text,
          std::string(negation ? "does not start with " : "starts with ") +
              ::testing::PrintToString(QString(text))) {
    return arg.startsWith(QString(text));
}

// An Error, or one of its kinds, whose message() matches: a matcher of a
// QString, or a QString it equals.
template <typename Matcher>
auto ErrorMessage(const Matcher& matcher) {
    return ::testing::Property("message", &Error::message, matcher);
}

}  // namespace norvex::test
