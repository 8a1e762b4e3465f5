<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\keysPage;
use function Quorix\Web\Admin\operatorPage;

// The keys the panel keeps in root's authorized keys.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => keysPage($app, $request, $operator),
);
