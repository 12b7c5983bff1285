#pragma once

#include <QByteArray>
#include <QList>

namespace norvex {

// The release keys built into this program (NORVEX_RELEASE_KEYS), each the 32
// raw bytes of an Ed25519 public key; empty when none were configured.
// Every program links exactly one definition: the configured one, or in
// tests one with a test key. Throws norvex::Error when the configured list
// holds something that is not a key.
QList<QByteArray> builtInReleaseKeys();

}  // namespace norvex
