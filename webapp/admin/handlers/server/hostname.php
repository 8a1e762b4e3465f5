<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\hostnamePage;
use function Quorix\Web\Admin\operatorPage;

// The domain the web site and both panels are served under, and its certificate.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => hostnamePage($app, $request, $operator),
);
