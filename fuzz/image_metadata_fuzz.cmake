ostrel_fuzz(image_metadata_fuzz SOURCES ${src} DEPS ostrel_tables)
