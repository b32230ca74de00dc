ostrel_fuzz(annotation_layout_fuzz SOURCES ${src} DEPS ostrel_measure)
