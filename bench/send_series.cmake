ostrel_bench(send_series SOURCES ${src} DEPS ostrel_net ostrel_resources DCMTK::dcmdata)
