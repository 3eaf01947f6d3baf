// The standard descriptors: those closed at start-up are opened on /dev/null.
#pragma once

namespace novrek {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null, so that no output file can
// get one of their numbers and receive console text. Call first thing at start-up.
void OpenClosedStandardDescriptors();
// Whether descriptor 0, 1 or 2 was one of those: data meant for it would go nowhere.
bool WasClosedAtStart(int standard_descriptor);

}  // namespace novrek
