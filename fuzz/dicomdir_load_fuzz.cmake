ostrel_fuzz(dicomdir_load_fuzz SOURCES ${src} DEPS ostrel_imaging ostrel_components)
