<?php

declare(strict_types=1);

return [
    'GET /hello' => 'hello.php',
    'POST /save' => 'save.php',
    'GET /down' => 'down.php',
    'GET /exhaust' => 'exhaust.php',
];
