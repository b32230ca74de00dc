# A minimal Qt 6 and DCMTK program showing a first picture: the floor bench/peers times.
ostrel_bench(peers_floor SOURCES ${src} DEPS DCMTK::dcmimgle DCMTK::dcmdata Qt6::Widgets)
