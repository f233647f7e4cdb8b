#pragma once

#include "Crypto/Sha256Block.h"

// Private to Pbkdf2Sha256; declared here so that tests can show which faults of an engine the check catches.
namespace Pbkdf2Sha256 {

// Whether PBKDF2 on this engine reproduces published vectors and OpenSSL's results on inputs the vectors leave out
// (a password longer than a block, empty inputs, a salt of several blocks, several output blocks).
bool passesSelfCheck(const Sha256Block::Engine &engine);

} // namespace Pbkdf2Sha256
