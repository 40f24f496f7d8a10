Our R&D lab
