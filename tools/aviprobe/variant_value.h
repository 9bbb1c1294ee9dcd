// What a property bag answered, turned into a JSON value: numbers, booleans, the exact
// UTF-16 content of a string as UTF-8, and byte arrays as lower-case hex.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/win.h"

namespace aviprobe {

using Json = nlohmann::ordered_json;

// Every character the BSTR holds by its length prefix, zero characters included; an unpaired
// surrogate becomes U+FFFD. A null BSTR is the empty string.
std::string BstrToUtf8(BSTR text);

// The value of an answered VARIANT. A type the parser has no business answering with comes
// out as a string naming it, so that the report still shows that something was answered.
Json VariantToJson(VARIANT& value);

// Reads one property into a fresh VARIANT and clears it afterwards. The value is set only
// when Read answers S_OK; the result is what Read returned.
HRESULT ReadProperty(IPropertyBag* bag, LPCOLESTR name, Json& value);

}  // namespace aviprobe
