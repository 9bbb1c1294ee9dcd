// "AvoidSeeks" as the host path writes it through the parser's IPropertyBag: the VARIANT
// forms a host may give (booleans, numbers of every width, references, texts, values with no
// truth), chosen by the input's option bytes, each checked against what oleaut's conversion
// to VT_BOOL makes of it. Apart from the host path, which only needs the answer.
#pragma once

#include "host/host_interfaces.h"
#include "host_options.h"

namespace fuzzhost {

// Writes "AvoidSeeks" in the form the options choose; returns whether the parser took it as
// true, so that its next Open must refuse the file.
bool WriteAvoidSeeks(IPropertyBag* bag, const HostOptions& options);

}  // namespace fuzzhost
