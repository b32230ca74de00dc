ostrel_bench(cine_play SOURCES ${src} DEPS ostrel_documents ostrel_resources DCMTK::dcmjpeg DCMTK::dcmdata)
