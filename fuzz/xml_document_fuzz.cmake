ostrel_fuzz(xml_document_fuzz SOURCES ${src} DEPS ostrel_imaging)
