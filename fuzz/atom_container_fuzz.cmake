ostrel_fuzz(atom_container_fuzz SOURCES ${src} DEPS ostrel_media)
