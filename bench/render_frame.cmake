ostrel_bench(render_frame SOURCES ${src} DEPS ostrel_documents DCMTK::dcmdata)
