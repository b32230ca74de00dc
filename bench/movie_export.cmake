ostrel_bench(movie_export SOURCES ${src} DEPS ostrel_export ostrel_resources DCMTK::dcmdata DCMTK::dcmimgle Qt6::Widgets)
