"""The two schemas an RPC/encoded WSDL refers to by namespace, as small local files: the client
reads them from here and never from the network."""
import zeep
import zeep.transports

ENCODING = b"""<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:tns="http://schemas.xmlsoap.org/soap/encoding/"
           targetNamespace="http://schemas.xmlsoap.org/soap/encoding/">
  <xs:attribute name="arrayType" type="xs:string"/>
  <xs:attribute name="offset" type="xs:string"/>
  <xs:complexType name="Array">
    <xs:sequence><xs:any minOccurs="0" maxOccurs="unbounded" processContents="lax"/></xs:sequence>
    <xs:attribute ref="tns:arrayType"/>
    <xs:attribute ref="tns:offset"/>
  </xs:complexType>
</xs:schema>"""

WSDL = b"""<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="http://schemas.xmlsoap.org/wsdl/">
  <xs:attribute name="arrayType" type="xs:string"/>
</xs:schema>"""

LOCAL = {
    "http://schemas.xmlsoap.org/soap/encoding/": ENCODING,
    "http://schemas.xmlsoap.org/wsdl/": WSDL,
}


class LocalSchemas(zeep.transports.Transport):
    def load(self, url):
        if url in LOCAL:
            return LOCAL[url]
        if not url.startswith("http://127.0.0.1:") and not url.startswith("http://localhost:"):
            raise RuntimeError("no network: " + url)
        return super().load(url)


def client(url):
    return zeep.Client(url, transport=LocalSchemas())
