ostrel_fuzz(jpeg_frame_fuzz SOURCES ${src} DEPS ostrel_components DCMTK::dcmjpeg DCMTK::dcmdata)
