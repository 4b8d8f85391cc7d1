// Text placed in XML (the XMP packet of PDF/A documents, ALTO): the
// characters that are markup written as their entities.
#ifndef QEL_TOOLS_XMLTEXT_H
#define QEL_TOOLS_XMLTEXT_H

#include <string>

namespace raster {

// text with &, <, > and " written as entities, for an element or a quoted
// attribute; every other byte as it stands.
std::string XmlEscaped(const std::string &text);

} // namespace raster

#endif
