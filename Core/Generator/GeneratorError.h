#pragma once

// Why a generator gave no result. The only way to fail is a random source that cannot deliver:
// generators then refuse rather than hand out something weaker than asked for.
enum class GeneratorError {
    randomSourceFailed // the secure random source reported a failure (or got stuck)
};
