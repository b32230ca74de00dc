ostrel_fuzz(dicom_parser_fuzz SOURCES ${src} DEPS ostrel_components)
