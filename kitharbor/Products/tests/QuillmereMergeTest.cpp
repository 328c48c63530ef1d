// The configuration merge of the web-page editor host line.
