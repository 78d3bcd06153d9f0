#pragma once
// An HTML page read by libxml2's HTML parser, queried with XPath, so tests look at the page's
// structure and text as a browser would parse it rather than at the bytes the program wrote.

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

class HtmlDoc {
 public:
  explicit HtmlDoc(std::string_view html) {
    doc_ = htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html", "UTF-8",
                          HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (doc_) ctx_ = xmlXPathNewContext(doc_);
  }
  ~HtmlDoc() {
    if (ctx_) xmlXPathFreeContext(ctx_);
    if (doc_) xmlFreeDoc(doc_);
  }
  HtmlDoc(const HtmlDoc&) = delete;
  HtmlDoc& operator=(const HtmlDoc&) = delete;

  bool ok() const { return ctx_ != nullptr; }

  // The text content of every node the expression selects (attributes give their value).
  std::vector<std::string> texts(const std::string& xpath) const {
    std::vector<std::string> out;
    if (!ctx_) return out;
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx_);
    if (!r) return out;
    if (r->nodesetval)
      for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
        xmlChar* c = xmlNodeGetContent(r->nodesetval->nodeTab[i]);
        out.emplace_back(c ? reinterpret_cast<const char*>(c) : "");
        xmlFree(c);
      }
    xmlXPathFreeObject(r);
    return out;
  }
  size_t count(const std::string& xpath) const { return texts(xpath).size(); }
  // The first selected text, "" when nothing matches.
  std::string text(const std::string& xpath) const {
    auto all = texts(xpath);
    return all.empty() ? std::string() : all.front();
  }

 private:
  htmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr ctx_ = nullptr;
};

}  // namespace vantrel::test
