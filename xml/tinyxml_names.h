/* tinyxml_names.h -- forced in front of every C++ source compiled against
   Kestrava's private copy of TinyXML (its own sources and the XML front ends).

   TinyXML keeps process-wide state (the white-space condensing flag) in
   static members.  A program that links Debian's libtinyxml and Kestrava,
   even the static archive, must get two separate parsers: every name TinyXML
   gives external linkage is renamed here, so no symbol of the private copy
   can meet one of the system library's. */
#ifndef KESTRAVA_TINYXML_NAMES_H
#define KESTRAVA_TINYXML_NAMES_H

#define TiXmlAttribute kestrava_TiXmlAttribute
#define TiXmlAttributeSet kestrava_TiXmlAttributeSet
#define TiXmlBase kestrava_TiXmlBase
#define TiXmlComment kestrava_TiXmlComment
#define TiXmlCursor kestrava_TiXmlCursor
#define TiXmlDeclaration kestrava_TiXmlDeclaration
#define TiXmlDocument kestrava_TiXmlDocument
#define TiXmlElement kestrava_TiXmlElement
#define TiXmlEncoding kestrava_TiXmlEncoding
#define TiXmlFOpen kestrava_TiXmlFOpen
#define TiXmlHandle kestrava_TiXmlHandle
#define TiXmlNode kestrava_TiXmlNode
#define TiXmlOutStream kestrava_TiXmlOutStream
#define TiXmlParsingData kestrava_TiXmlParsingData
#define TiXmlPrinter kestrava_TiXmlPrinter
#define TiXmlString kestrava_TiXmlString
#define TiXmlText kestrava_TiXmlText
#define TiXmlUnknown kestrava_TiXmlUnknown
#define TiXmlVisitor kestrava_TiXmlVisitor

#endif
