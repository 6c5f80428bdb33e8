// The guardian mode alone, without the rest of the program, for the tests of
// the guardian.
#include "launcher/process/guardian.h"

int main() { return launcher::serve_as_guardian(); }
