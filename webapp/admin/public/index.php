<?php

declare(strict_types=1);

require dirname(__DIR__, 2) . '/shared/bootstrap.php';
Quorix\Web\Frame\runApp(dirname(__DIR__), 'admin', require dirname(__DIR__) . '/routes.php');
