ostrel_bench(cine_play SOURCES ${src} DEPS ostrel_documents ostrel_measure ostrel_resources DCMTK::dcmjpeg DCMTK::dcmdata)
