ostrel_fuzz(anonymize_copy_fuzz SOURCES ${src} DEPS ostrel_components)
