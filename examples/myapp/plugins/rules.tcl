# Runs in a safe interpreter, which cannot load the loader: kept as source.
proc rule {word} {
    string length $word
}
