before @u@ after
