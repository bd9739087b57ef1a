// The product libraries' precompiled header is built with this file, as a
// static library of its own, so that it is made once, with a library's
// code-generation flags, and reused by every library of the product.
