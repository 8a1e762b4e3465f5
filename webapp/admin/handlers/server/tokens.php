<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\tokensPage;

// The tokens scripts use to call the API, and what each may do.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => tokensPage($app, $request, $operator),
);
