ostrel_fuzz(character_set_fuzz SOURCES ${src} DEPS ostrel_app)
